#include "server/senders.h"

#include "core/threads.h"
#include "platform/process.h"
#include "server/broadcast.h"

std::string& lastPrompt = *new std::string();
std::string& lastWorkingDirectory = *new std::string();

// Server kinds sent from here.
enum ServerKind : uint8_t {
  ServerReady = 1,
  ServerWorkingDirectory = 2,
  ServerBusy = 3,
  ServerPrompt = 5,
  ServerInputStarted = 6,
  ServerInputFinished = 7,
  ServerBrowse = 8,
};

std::string currentDirectory() { return processWorkingDirectory(); }

static MessageBuffer* stringMessage(uint8_t kind, const std::string& text) {
  MessageBuffer* m = new MessageBuffer();
  m->writeByte(kind);
  m->writeString(text);
  return m;
}

void sendReady() {
  MessageBuffer* m = new MessageBuffer();
  m->writeByte(ServerReady);
  broadcast(m);
}

void sendWorkingDirectory() {
  lockGlobal();
  MessageBuffer* m = stringMessage(ServerWorkingDirectory, lastWorkingDirectory);
  unlockGlobal();
  broadcast(m);
}

void sendBusy(int32_t busy) {
  MessageBuffer* m = new MessageBuffer();
  m->writeByte(ServerBusy);
  m->writeByte(static_cast<uint8_t>(busy));
  broadcast(m);
}

void sendPrompt() {
  lockGlobal();
  MessageBuffer* m = stringMessage(ServerPrompt, lastPrompt);
  unlockGlobal();
  broadcast(m);
}

void sendInputStarted(int32_t clientId) {
  MessageBuffer* m = new MessageBuffer();
  m->writeByte(ServerInputStarted);
  m->writeInt32(clientId);
  broadcast(m);
}

void sendInputFinished(int32_t clientId, bool errorSeen, double elapsed) {
  MessageBuffer* m = new MessageBuffer();
  m->writeByte(ServerInputFinished);
  m->writeInt32(clientId);
  m->writeByte(errorSeen ? 0 : 1);  // the success byte
  m->writeDouble(elapsed);
  broadcast(m);
}

void sendBrowse(const std::string& url) { broadcast(stringMessage(ServerBrowse, url)); }

// Remembers value in *last and returns its message when it differs from
// what was last sent; otherwise returns null. REQUIRES: GlobalLock held.
static MessageBuffer* rememberIfChanged(std::string* last, const std::string& value,
                                        uint8_t kind) {
  if (value == *last) return nullptr;
  *last = value;
  return stringMessage(kind, *last);
}

void sendPromptIfChanged(const std::string& prompt) {
  lockGlobal();
  MessageBuffer* m = rememberIfChanged(&lastPrompt, prompt, ServerPrompt);
  unlockGlobal();
  if (m != nullptr) broadcast(m);
}

void sendWorkingDirectoryIfChanged() {
  std::string directory = currentDirectory();
  lockGlobal();
  MessageBuffer* m =
      rememberIfChanged(&lastWorkingDirectory, directory, ServerWorkingDirectory);
  unlockGlobal();
  if (m != nullptr) broadcast(m);
}
