// The connected clients.
#pragma once

#include <cstdint>
#include <vector>

// A connection number and its socket; the pair identifies a connection.
// The number is never sent and has nothing to do with a client id.
struct ClientEntry {
  int32_t id = 0;
  int32_t socket = -1;
};

// In the order the connections registered. Guarded by GlobalLock. Never
// destroyed: R's q() ends the process while client threads still use it.
extern std::vector<ClientEntry>& ClientList;

// Index of the first entry with e's id and socket, or -1 after printing
// "Client id not found.". REQUIRES: GlobalLock held.
int32_t findClient(const ClientEntry& e);
