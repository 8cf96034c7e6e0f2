#pragma once

// Random identifiers: trader ids ("t_" + six lower-case letters) and the client id.
#include <string>
#include <string_view>

namespace korvel {

// `length` characters drawn independently and uniformly from `alphabet`.
std::string random_text(std::string_view alphabet, size_t length);

inline constexpr std::string_view CLIENT_ID_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// "t_" followed by six letters a-z.
std::string new_trader_id();

}  // namespace korvel
