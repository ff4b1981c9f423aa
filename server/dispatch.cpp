#include "server/dispatch.h"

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

void dispatchClientMessage(MessageReader reader) {
  switch (reader.readByte()) {
    case ClientInput: {
      int32_t clientId = reader.readInt32();
      enqueueInput(clientId, reader.readString());
      break;
    }
    case ClientEnvironmentRequest:
      enqueueEnvironmentRequest(reader.readString());
      break;
    case ClientEvaluate: {
      uint8_t mode = reader.readByte();
      std::string requestId = reader.readString();
      std::string code = reader.readString();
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
