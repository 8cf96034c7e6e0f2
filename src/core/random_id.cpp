#include "core/random_id.h"

#include <random>

namespace korvel {

std::string random_text(std::string_view alphabet, size_t length) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) out += alphabet[pick(rng)];
    return out;
}

std::string new_trader_id() {
    return "t_" + random_text("abcdefghijklmnopqrstuvwxyz", 6);
}

}  // namespace korvel
