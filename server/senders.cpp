/*
 * Builds each server message as a kind byte followed by its fields, and broadcasts it to every
 * client. The prompt and working directory are also remembered in lastPrompt and
 * lastWorkingDirectory, read and written only under GlobalLock, so that sendPrompt and
 * sendWorkingDirectory can send them again to a client that has just connected.
 */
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

static MessageBuffer stringMessage(uint8_t kind, const std::string& text) {
  MessageBuffer m;
  m.writeByte(kind);
  m.writeString(text);
  return m;
}

// Sends what *last holds, read under the lock.
static void sendRemembered(uint8_t kind, const std::string* last) {
  MessageBuffer m;
  {
    GlobalLockGuard guard;
    // The message is built under the lock and broadcast only after the lock is released, because
    // broadcast takes GlobalLock itself.
    m = stringMessage(kind, *last);
  }
  broadcast(m);
}

void sendReady() {
  MessageBuffer m;
  m.writeByte(ServerReady);
  broadcast(m);
}

void sendWorkingDirectory() { sendRemembered(ServerWorkingDirectory, &lastWorkingDirectory); }

void sendBusy(int32_t busy) {
  MessageBuffer m;
  m.writeByte(ServerBusy);
  // Only the low byte of busy is sent, so 256 arrives as 0.
  m.writeByte(static_cast<uint8_t>(busy));
  broadcast(m);
}

void sendPrompt() { sendRemembered(ServerPrompt, &lastPrompt); }

void sendInputStarted(int32_t clientId) {
  MessageBuffer m;
  m.writeByte(ServerInputStarted);
  m.writeInt32(clientId);
  broadcast(m);
}

void sendInputFinished(int32_t clientId, bool errorSeen, double elapsed) {
  MessageBuffer m;
  m.writeByte(ServerInputFinished);
  m.writeInt32(clientId);
  // Inverted: a seen error sends 0 and a clean finish sends 1.
  m.writeByte(errorSeen ? 0 : 1);  // the success byte
  m.writeDouble(elapsed);
  broadcast(m);
}

void sendBrowse(const std::string& url) { broadcast(stringMessage(ServerBrowse, url)); }

// Sends value as a message of kind when it differs from *last, what was
// last sent, and remembers it there.
static void sendIfChanged(uint8_t kind, std::string* last, const std::string& value) {
  lockGlobal();
  // Comparing and storing in one lock hold keeps two callers with the same new value from both
  // sending it; the broadcast itself runs unlocked.
  bool changed = value != *last;
  if (changed) *last = value;
  unlockGlobal();
  if (changed) broadcast(stringMessage(kind, value));
}

void sendPromptIfChanged(const std::string& prompt) {
  sendIfChanged(ServerPrompt, &lastPrompt, prompt);
}

void sendWorkingDirectoryIfChanged() {
  sendIfChanged(ServerWorkingDirectory, &lastWorkingDirectory, currentDirectory());
}
