/*
 * Issues random hex session tokens and checks presented ones against those still remembered.
 * issue() adds at the back of tokens_ and trims the front, so valid() knows at most the newest
 * kMaxTokens.
 */
#include "http/token_store.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace nodeq_sim {
namespace {

// Gathers the differences of all byte pairs before judging, so strings of equal length are
// compared to the end wherever they first differ.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

std::string TokenStore::issue() {
    // 24 bytes are six quint32 values and become 48 hex digits.
    QByteArray random(24, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()),
                                          random.size() / sizeof(quint32));
    tokens_.push_back(random.toHex().toStdString());
    while (tokens_.size() > kMaxTokens)
        tokens_.pop_front();
    return tokens_.back();
}

bool TokenStore::valid(std::string_view token) const {
    if (token.empty())
        return false;
    bool found = false;
    for (const std::string& t : tokens_)
        found |= sameSecret(t, token);
    return found;
}

} // namespace nodeq_sim
