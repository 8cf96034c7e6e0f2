#include "store/field_changes.h"

#include <cmath>

#include "core/numfmt.h"

namespace korvel::store {

namespace {

// A member's value as the operator reads it: numbers in the program's one number form, texts as
// they are, a missing member as "—".
std::string value_text(const Json* v) {
    if (!v || v->is_null()) return "—";
    if (v->is_string()) return v->get<std::string>();
    if (v->is_boolean()) return v->get<bool>() ? "sì" : "no";
    if (v->is_number()) {
        const double x = v->get<double>();
        // 300 rather than 300.0: the operator typed a whole number.
        return x == std::floor(x) && std::fabs(x) < 1e15 ? num::fixed(x, 0) : num::shortest(x);
    }
    return v->dump();
}

}  // namespace

std::vector<std::string> field_changes(const Json& before, const Json& after) {
    std::vector<std::string> out;
    if (!after.is_object()) return out;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const Json* old = nullptr;
        if (before.is_object()) {
            auto b = before.find(it.key());
            if (b != before.end()) old = &*b;
        }
        // 300 and 300.0 are the same value.
        if (old && *old == it.value()) continue;
        if (old && old->is_number() && it.value().is_number() &&
            old->get<double>() == it.value().get<double>())
            continue;
        out.push_back(it.key() + " " + value_text(old) + " → " + value_text(&it.value()));
    }
    if (before.is_object())
        for (auto it = before.begin(); it != before.end(); ++it)
            if (!after.contains(it.key()))
                out.push_back(it.key() + " " + value_text(&it.value()) + " → —");
    return out;
}

}  // namespace korvel::store
