#pragma once

#include <stdexcept>
#include <string>

namespace nodeq_sim {

// Thrown by a request handler (or anything it calls) to refuse a request: the text is the
// answer's error as every front end passes it on.
class RpcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace nodeq_sim
