// pqueue: the fixed-capacity ring of packets that the decode workers drain.
// Internal to the SDK.  Every operation but pqueue_is_empty takes the queue's
// mutex; a packet belongs to the queue while stored and to whoever took it after.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// A queued packet: this header and the payload in one allocation, data
// pointing just behind the header.
struct pqueue_packet {
    uint8_t *data;  // payload, just behind this header
    int len;        // payload bytes
};

struct pqueue_packet_free {
    void operator()(pqueue_packet *p) const;
};
using pqueue_packet_ptr = std::unique_ptr<pqueue_packet, pqueue_packet_free>;

struct pqueue {
    explicit pqueue(int cap) : slots(size_t(cap)), capacity(cap) {}
    std::vector<pqueue_packet_ptr> slots;  // empty or one packet each
    const int capacity;
    std::atomic<int> count{0};  // written under lock, read without it by pqueue_is_empty
    int read_pos = 0;           // next slot to take from
    int write_pos = 0;          // next slot to store into
    std::mutex lock;            // guards slots, positions and count updates
};

// A queue of capacity empty slots; null for capacity <= 0 or no memory.
pqueue *pqueue_create(int capacity);
// Copies len bytes into a new packet; null when memory is short (prints "pqueue can not malloc mem").
pqueue_packet_ptr pqueue_packet_alloc(const void *bytes, int len);
// Stores a copy; false when memory is short or the queue is full ("pqueue is full", the new packet is dropped).
bool pqueue_push_copy(pqueue *q, const void *bytes, int len);
// Stores the packet; on a full queue prints "pqueue is full" and hands it back (still owned by the caller).
pqueue_packet_ptr pqueue_push_ref(pqueue *q, pqueue_packet_ptr packet);
// The oldest packet, or null when the queue is empty.
pqueue_packet_ptr pqueue_take(pqueue *q);
bool pqueue_is_empty(const pqueue *q);
void pqueue_free_packet(pqueue_packet *p);
// Frees every stored packet and the queue.  No other thread may use it any more.
void pqueue_destroy(pqueue *q);
