// LAN search and network re-configuration, internal side: the message codec
// as pure functions on byte buffers, the result merge and order, and the two
// operations on an explicit interface list and explicit endpoints, so that
// tests can run them over loopback unicast without any multicast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devlink.h"

namespace devlink::lan {

constexpr int kMaxInterfaces = 16;
constexpr size_t kMaxAddressText = 31;
constexpr size_t kIdSize = 32;

// Where the messages go.  The defaults are the protocol's; a group that is not
// a multicast address is sent to as a plain unicast address (tests).
struct Endpoints {
    std::string group = LAN_GROUP_ADDRESS;
    uint16_t request_port = LAN_REQUEST_PORT;
    uint16_t reply_port = LAN_REPLY_PORT;
};

// The host's IPv4 interface addresses in text form (up, not loopback, not
// containing "127.0.0.1", at most 16).  0, or -1 with the protocol's log line.
int local_interfaces(std::vector<std::string> &out);

// --- codec ---

// The 152-byte search request carrying token (at most 31 characters).
void build_search_request(const char *token, uint16_t reply_port, uint8_t out[LAN_MSG_HEAD_SIZE]);
// The 744-byte network-change request.
void build_net_change(const DowseDevice &device, const NET_CHANGE_PARAM_ST &param, uint16_t reply_port,
                      uint8_t out[LAN_NET_CHANGE_SIZE]);
// A search answer: exactly 1024 bytes, split into its two records.  False for any other length.
bool parse_search_answer(const uint8_t *data, size_t len, mbMsgT *head, DowseDevice *device);
// A network-change acknowledgement: at least 152 bytes, the text at 32 equal
// to sender_id (both read within their 32 bytes), result word 0.
bool is_net_change_ack(const uint8_t *data, size_t len, const char sender_id[kIdSize]);
// The search token text: "%d" of a number 1000..9999.
std::string draw_search_token();

// --- results ---

enum class Merge { appended, replaced, dropped };
// Merges one answer into a result whose arrays have room for 255 entries:
// same first network sub-record as an entry -> that entry's header replaced;
// else appended, or dropped (logged) when 255 are there.
Merge insert_recv_result(SEARCH_DEVICE_RESULT_ST &result, const mbMsgT &head, const DowseDevice &device);
// The address text that orders a device: the sub-record its index names
// (an index outside 0..2 names sub-record 0).  Not necessarily NUL-terminated.
const char *ordering_key(const DowseDevice &device);
// Descending order of the ordering keys, both arrays in step.
void sort_results(SEARCH_DEVICE_RESULT_ST &result);

// --- the operations on given interfaces ---

// Every datagram the listeners of one operation received, with the interface
// whose listener took it, so that tests can see which interface heard what.
struct Heard {
    size_t interface;  // index into the interface list
    std::string from;  // the sender's address
    bool to_group;     // sent to the group, not to the interface address
    size_t length;
};
struct HeardLog {
    std::mutex lock;  // the listening threads append under it
    std::vector<Heard> list;
};

// heard, when given, is filled as the listeners receive (any datagram, taken or not).
int search_on(const std::vector<std::string> &interfaces, const Endpoints &ep, SEARCH_DEVICE_RESULT_ST *result,
              HeardLog *heard = nullptr);
int change_net_on(const std::vector<std::string> &interfaces, const Endpoints &ep, const DowseDevice *device,
                  const NET_CHANGE_PARAM_ST *param, HeardLog *heard = nullptr);

}  // namespace devlink::lan
