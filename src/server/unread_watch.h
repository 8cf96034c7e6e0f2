#pragma once

// Which administrator messages are new to the operator: unread ones (as the badge counts them)
// not seen by an earlier look. The desktop alerts tell each of them once, however many heartbeat
// answers carry it again.
#include <set>
#include <string>
#include <vector>

#include "core/json_file.h"

namespace korvel::server {

class UnreadWatch {
  public:
    // The texts of the unread messages in `messages` not seen before, in list order ("" for a
    // message without a text). A message is known by its "id", or by its text and time when it
    // has none.
    std::vector<std::string> take_new(const Json& messages);

  private:
    std::set<std::string> seen_;
};

}  // namespace korvel::server
