// The server messages that carry no encoded R value, and the prompt and
// working directory last sent. Every sender broadcasts, so none may be
// called with GlobalLock held.
#pragma once

#include <cstdint>
#include <string>

// The prompt and working directory last sent. Guarded by GlobalLock. Never
// destroyed: client threads read them until the process is gone.
extern std::string& lastPrompt;
extern std::string& lastWorkingDirectory;

// The working directory as the system gives it, never converted: the whole
// path however long, or an empty text when it cannot be read.
std::string currentDirectory();

void sendReady();
void sendWorkingDirectory();
void sendBusy(int32_t busy);
void sendPrompt();
void sendInputStarted(int32_t clientId);
void sendInputFinished(int32_t clientId, bool errorSeen, double elapsed);
void sendBrowse(const std::string& url);
void sendPromptIfChanged(const std::string& prompt);
void sendWorkingDirectoryIfChanged();
