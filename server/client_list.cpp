/*
 * Holds the registered connections in a heap vector that is never freed, and finds one by matching
 * both its number and its socket.
 */
#include "server/client_list.h"

#include <iostream>

std::vector<ClientEntry>& ClientList = *new std::vector<ClientEntry>();

int32_t findClient(const ClientEntry& e) {
  for (size_t i = 0; i < ClientList.size(); i++)
    if (ClientList[i].id == e.id && ClientList[i].socket == e.socket)
      return static_cast<int32_t>(i);
  std::cerr << "Client id not found." << std::endl;
  return -1;
}
