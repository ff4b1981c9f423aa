#include "server/dispatch.h"

#include <new>
#include <string>
#include <utility>

#include "core/command_queue.h"

// Client kinds; fields are read in order, a missing one reads as 0 or empty.
enum ClientKind : uint8_t {
  ClientInput = 1,               // int32 client id, string text
  ClientEnvironmentRequest = 2,  // string id
  ClientEvaluate = 3,            // byte mode, string request id, string code
  ClientInterrupt = 4,           // nothing
};

static void carryOut(MessageReader* reader) {
  switch (reader->readByte()) {
    case ClientInput: {
      int32_t clientId = reader->readInt32();
      enqueueInput(clientId, reader->readString());
      break;
    }
    case ClientEnvironmentRequest:
      enqueueEnvironmentRequest(reader->readString());
      break;
    case ClientEvaluate: {
      uint8_t mode = reader->readByte();
      std::string requestId = reader->readString();
      std::string code = reader->readString();
      enqueueExpression(std::move(requestId), std::move(code),
                        mode != 1);  // only mode 1 is full mode
      break;
    }
    case ClientInterrupt:
      interruptInput();
      break;
    default:
      break;
  }
}

// The message's size decides the allocations of its strings and of their
// place in the queue; any of them may find the memory short.
int dispatchClientMessage(MessageReader reader) {
  try {
    carryOut(&reader);
  } catch (const std::bad_alloc&) {
    return kMessageTooLarge;
  }
  return 0;
}

bool inputClientId(const uint8_t* payload, size_t size, int32_t* clientId) {
  if (size < 5 || payload[0] != ClientInput) return false;
  uint32_t bits = 0;
  for (size_t i = 1; i < 5; i++) bits = (bits << 8) | payload[i];
  *clientId = static_cast<int32_t>(bits);
  return true;
}
