// R's dynamic help server admits whom the main port admits: the user
// running Tarn and root. R's thread only.
#pragma once

// Puts the check of each connection's owner in front of every help server
// R has started since the last call; refusals are reported on standard
// error like the main port's. Call after starting the help server and
// before each event processing, which may restart it.
void guardHelpServer();
