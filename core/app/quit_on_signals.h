#pragma once

namespace ostrel {

// SIGTERM, SIGINT and SIGHUP end the event loop normally, so the web profile writes its
// storage and every connection closes, instead of the process dying mid-write.
void quitOnTerminationSignals();

} // namespace ostrel
