// Stand-in for the SDK frame's client records until the frame lands: one
// permanent record holding only the two queue references.  The frame replaces
// this file with current_client_pqueue() over current_client.
#include "frame_link.h"

namespace vesk {

pqueue **current_client_pqueue() {
    static pqueue *queues[2] = {nullptr, nullptr};
    return queues;
}

}  // namespace vesk
