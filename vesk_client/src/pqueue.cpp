// The decode workers' packet queue.
#include "pqueue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

void say(const char *line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

}  // namespace

void pqueue_packet_free::operator()(pqueue_packet *p) const { std::free(p); }

void pqueue_free_packet(pqueue_packet *p) { std::free(p); }

pqueue *pqueue_create(int capacity) {
    if (capacity <= 0) return nullptr;
    try {
        return std::make_unique<pqueue>(capacity).release();
    } catch (const std::bad_alloc &) { return nullptr; }
}

pqueue_packet_ptr pqueue_packet_alloc(const void *bytes, int len) {
    if (len < 0) return nullptr;
    // Header and payload share one block, so a single free releases both; with len 0 the packet is
    // still valid and bytes may be null.
    auto *p = static_cast<pqueue_packet *>(std::malloc(sizeof(pqueue_packet) + size_t(len)));
    if (!p) {
        say("pqueue can not malloc mem\r\n");
        return nullptr;
    }
    p->data = reinterpret_cast<uint8_t *>(p + 1);
    p->len = len;
    if (len) std::memcpy(p->data, bytes, size_t(len));
    return pqueue_packet_ptr(p);
}

pqueue_packet_ptr pqueue_push_ref(pqueue *q, pqueue_packet_ptr packet) {
    if (!q || !packet) return packet;
    {
        std::lock_guard<std::mutex> g(q->lock);
        auto &slot = q->slots[size_t(q->write_pos)];
        // An occupied slot at write_pos means the ring is full: with capacity 3, three pushes
        // bring write_pos back to 0, and a fourth is refused until a take empties slot 0.
        if (!slot) {
            slot = std::move(packet);
            q->write_pos = (q->write_pos + 1) % q->capacity;
            q->count.fetch_add(1);
            return nullptr;
        }
    }
    // Printed after the lock is released, so slow output does not hold up a take.
    say("pqueue is full\r\n");
    return packet;
}

bool pqueue_push_copy(pqueue *q, const void *bytes, int len) {
    if (!q) return false;
    pqueue_packet_ptr p = pqueue_packet_alloc(bytes, len);
    if (!p) return false;
    return pqueue_push_ref(q, std::move(p)) == nullptr;  // a refused copy is freed here
}

pqueue_packet_ptr pqueue_take(pqueue *q) {
    if (!q) return nullptr;
    std::lock_guard<std::mutex> g(q->lock);
    auto &slot = q->slots[size_t(q->read_pos)];
    if (!slot) return nullptr;
    // The move leaves the slot null, which marks it free for a later push.
    pqueue_packet_ptr p = std::move(slot);
    q->read_pos = (q->read_pos + 1) % q->capacity;
    q->count.fetch_sub(1);
    return p;
}

// Read without the lock, so after a false here pqueue_take can still return null if another thread
// took the last packet.
bool pqueue_is_empty(const pqueue *q) { return !q || q->count.load() == 0; }

void pqueue_destroy(pqueue *q) {
    if (!q) return;
    std::unique_ptr<pqueue> owner(q);
    // Declared after owner and so destroyed first: the mutex is unlocked before the queue that
    // contains it is deleted.
    std::lock_guard<std::mutex> g(q->lock);
    for (auto &s : q->slots) s.reset();
}
