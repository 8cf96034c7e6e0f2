// Fuzz entry: a heartbeat answer from a hostile server goes through everything the program does
// with one — parsing, storing, the poll's targeting, the parameter push on a trader record, the
// snapshot of that record and its writing as JSON. Nothing may crash, hang or grow without bound,
// and a record changed by a push must still be writable.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json_file.h"
#include "server/heartbeat.h"
#include "server/remote.h"
#include "store/config_store.h"

namespace {

class NoClock final : public korvel::Clock {
  public:
    korvel::SysTime now() const override { return {}; }
    void sleep_for(std::chrono::milliseconds) override {}
};

class Answer final : public korvel::HttpClient {
  public:
    std::string body;
    korvel::HttpResponse post_json(const std::string&, const std::string&,
                                   const std::map<std::string, std::string>&,
                                   std::chrono::milliseconds) override {
        korvel::HttpResponse r;
        r.status = 200;
        r.body = body;
        return r;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvel;
    static NoClock clock;
    auto http = std::make_shared<Answer>();
    http->body.assign(reinterpret_cast<const char*>(data), size);
    auto link = std::make_shared<server::HeartbeatLink>(http, clock, "/nonexistent/archive.json");
    link->set_base_url("http://127.0.0.1:9");
    link->run_cycle();
    (void)link->last_messages(3);
    (void)server::count_unread(link->messages());

    server::PendingItems p = link->take_pending();
    (void)server::select_targets(p.trader_index, 3);
    if (p.params) {
        (void)server::select_targets(
            p.params->contains("trader_index") ? p.params->at("trader_index") : Json(), 3);
        static const Json base = store::make_default_trader();
        Json record = base;
        (void)server::apply_param_push(record, *p.params);
        (void)dump_json(record);
        (void)dump_json_line(server::trader_snapshot(record, server::CardFigures{}));
    }
    // The next request carries what was stored; it must still be writable.
    link->update_traders(Json::array());
    link->run_cycle();
    return 0;
}
