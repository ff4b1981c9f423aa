// R's dynamic help server admits whom the main port admits: the user
// running Tarn and root. R's thread only.
#pragma once

// Puts the check of each connection's owner in front of every help server
// R runs from now on, whoever starts it; refusals are reported on standard
// error like the main port's. Call once, before R starts.
void guardHelpServer();
