// Evaluation of code for start-up and for the clients, and the listing of
// R's global environment. R's thread only, with GlobalLock not held.
#pragma once

#include <string>

// Evaluates code inside base::try in the global environment; drops the value.
void evaluateSilently(const std::string& code);

// Evaluates code inside base::try and broadcasts the encoded value as a
// ServerEvaluationResult under requestId. Code that does not parse or
// holds more than one expression, or an evaluation cut short outside the
// try, sends nothing.
void evaluateForClient(const std::string& requestId, const std::string& code,
                       bool excerpt);

// Prints the warnings that evaluations and listings left pending. R would
// print them only after the next console input, counting against it.
void printPendingWarnings();

// Broadcasts every variable of the global environment as a
// ServerEnvironmentListing carrying environmentName.
void sendEnvironmentListing(const std::string& environmentName);
