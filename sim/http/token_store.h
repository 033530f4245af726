#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace nodeq_sim {

// Session tokens of the HTTP API: random, issued at each successful login, the oldest
// forgotten once kMaxTokens are out, all forgotten at a restart.
class TokenStore {
public:
    static constexpr std::size_t kMaxTokens = 16;

    std::string issue();
    bool valid(std::string_view token) const;
    void clear() { tokens_.clear(); }
    std::size_t size() const { return tokens_.size(); }

private:
    std::deque<std::string> tokens_;
};

} // namespace nodeq_sim
