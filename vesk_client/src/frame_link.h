// What the decoding service needs from the SDK frame's client records.
#pragma once

struct pqueue;

namespace vesk {

// The pqueue field (two queue references) of current_client, the record most
// recently allocated; null while no client record is allocated.
pqueue **current_client_pqueue();

}  // namespace vesk
