/*
 * Faulty doubles that wrap the trading interface a card uses, installed through the campaign's
 * wrap_api option, each breaking one behaviour of an order executor so the campaign can show it
 * reports that fault. ForwardingApi holds the wrapped interface and passes every call straight on,
 * and each double overrides only the calls it corrupts, reaching the real books through the inner
 * pointer. The doubles that remember something (beliefs, last snapshots, previous counts) keep it
 * per account in a map under their own mutex, because the card's workers, the monitoring cycles
 * and the light watch call them from several threads.
 */
#pragma once

// Faulty doubles of what a card trades through, each with one fault an order executor has had
// or could have: the campaign must report every one of them (fault_campaign_test.cpp).
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "mt5/trading_api.h"

namespace korvel::test {

// Passes every call on; the doubles below override what they break.
class ForwardingApi : public mt5::TradingApi {
  public:
    explicit ForwardingApi(std::shared_ptr<mt5::TradingApi> inner) : in_(std::move(inner)) {}

    mt5::LotResult calcola_lotto(const std::string& p, const std::string& s, double soldi,
                                 double dp, double spread, bool is_prop) override {
        return in_->calcola_lotto(p, s, soldi, dp, spread, is_prop);
    }
    bool lotto_spec_cached(const std::string& p, const std::string& s) const override {
        return in_->lotto_spec_cached(p, s);
    }
    std::optional<mt5::AccountSnapshot> get_account_info(const std::string& p) override {
        return in_->get_account_info(p);
    }
    int conta_posizioni_live(const std::string& p) override { return in_->conta_posizioni_live(p); }
    std::optional<int> get_spread(const std::string& p, const std::string& s) override {
        return in_->get_spread(p, s);
    }
    std::vector<mt5::ClosedTrade> get_closed_trades(const std::string& p, double from) override {
        return in_->get_closed_trades(p, from);
    }
    std::optional<double> get_daily_pnl(const std::string& p) override {
        return in_->get_daily_pnl(p);
    }
    std::optional<double> get_daily_closed_pnl(const std::string& p) override {
        return in_->get_daily_closed_pnl(p);
    }
    mt5::OrderResult invia_ordine(const std::string& p, const std::string& s, int tipo,
                                  double volume, double punti, bool is_prop, double sl,
                                  double tp) override {
        return in_->invia_ordine(p, s, tipo, volume, punti, is_prop, sl, tp);
    }
    int chiudi_posizioni(const std::string& p) override { return in_->chiudi_posizioni(p); }
    mt5::OrderResult invia_ordine_marcato(const std::string& p, const std::string& s, int tipo,
                                          double volume, double punti, bool is_prop, double sl,
                                          double tp, const mt5::OrderTag& tag) override {
        return in_->invia_ordine_marcato(p, s, tipo, volume, punti, is_prop, sl, tp, tag);
    }
    std::optional<std::vector<mt5::OpenPosition>> posizioni_aperte(const std::string& p) override {
        return in_->posizioni_aperte(p);
    }
    int chiudi_posizioni_marcate(const std::string& p, const mt5::OrderTag& tag) override {
        return in_->chiudi_posizioni_marcate(p, tag);
    }
    std::optional<mt5::LegTrace> traccia_ordine_marcato(const std::string& p,
                                                        const mt5::OrderTag& tag) override {
        return in_->traccia_ordine_marcato(p, tag);
    }
    int annulla_ordini_marcati(const std::string& p, const mt5::OrderTag& tag) override {
        return in_->annulla_ordini_marcati(p, tag);
    }
    bool terminals_apart() const override { return in_->terminals_apart(); }

  protected:
    // The wrapped interface. Subclasses call it directly so that one overridden call never runs
    // through another overridden call of the same double.
    std::shared_ptr<mt5::TradingApi> in_;
};

// A leg whose answer was lost is sent again at once, without reading the account.
class ResendAfterLostAnswer final : public ForwardingApi {
  public:
    using ForwardingApi::ForwardingApi;
    mt5::OrderResult invia_ordine_marcato(const std::string& p, const std::string& s, int tipo,
                                          double volume, double punti, bool is_prop, double sl,
                                          double tp, const mt5::OrderTag& tag) override {
        // If the first answer leaves the outcome open, the same leg goes out again with the same
        // tag. If the first send had filled, the account now holds twice what was missing, which
        // the campaign's send rule is there to catch.
        auto r = in_->invia_ordine_marcato(p, s, tipo, volume, punti, is_prop, sl, tp, tag);
        if (r.unknown)
            r = in_->invia_ordine_marcato(p, s, tipo, volume, punti, is_prop, sl, tp, tag);
        return r;
    }
};

// Closing an account leaves one of its positions open (the last one it lists).
class RollbackSkipsOneClose final : public ForwardingApi {
  public:
    using ForwardingApi::ForwardingApi;
    int chiudi_posizioni(const std::string& p) override {
        // If the positions cannot be read, or there are none, the close is passed on whole.
        const auto open = in_->posizioni_aperte(p);
        if (!open || open->empty()) return in_->chiudi_posizioni(p);
        std::set<std::string> marks;
        // Collects the mark of every position except the last. The last one's mark is then erased,
        // so every position sharing it stays open too. For example, positions marked A, B, A give
        // {A, B} minus A, which is {B}: only B is closed and both A legs stay.
        for (std::size_t i = 0; i + 1 < open->size(); ++i) marks.insert((*open)[i].comment);
        marks.erase(open->back().comment);
        int n = 0;
        // The return value is the sum of the per-mark close counts, so it reports only what was
        // really closed.
        for (const auto& m : marks) n += in_->chiudi_posizioni_marcate(p, {mt5::KORVEL_MAGIC, m});
        return n;
    }
};

// An account whose positions could not be read counts as flat.
class ReadFailureTakenAsFlat final : public ForwardingApi {
  public:
    using ForwardingApi::ForwardingApi;
    std::optional<mt5::AccountSnapshot> get_account_info(const std::string& p) override {
        auto snap = in_->get_account_info(p);
        std::lock_guard lock(m_);
        // A successful read is remembered per account so that a later failed read can reuse its
        // balances.
        if (snap) {
            last_[p] = *snap;
            return snap;
        }
        // A failed read answers the last good snapshot, or a default one if there was none, with
        // its positions and volume zeroed, so the account looks flat.
        mt5::AccountSnapshot flat = last_.count(p) ? last_[p] : mt5::AccountSnapshot{};
        flat.positions = 0;
        flat.total_volume = 0.0;
        return flat;
    }
    int conta_posizioni_live(const std::string& p) override {
        const int n = in_->conta_posizioni_live(p);
        // A negative count is turned into zero, so an unanswered count reads as no positions.
        return n < 0 ? 0 : n;
    }
    std::optional<std::vector<mt5::OpenPosition>> posizioni_aperte(const std::string& p) override {
        auto open = in_->posizioni_aperte(p);
        // A list that could not be read comes back empty instead of absent.
        if (!open) return std::vector<mt5::OpenPosition>{};
        return open;
    }

  private:
    std::mutex m_;
    std::map<std::string, mt5::AccountSnapshot> last_;
};

// An answer that left the outcome open counts as done, and the read-back answers what the
// executor believes it placed instead of what the account holds.
class SuccessWithoutReadBack final : public ForwardingApi {
  public:
    using ForwardingApi::ForwardingApi;
    mt5::OrderResult invia_ordine_marcato(const std::string& p, const std::string& s, int tipo,
                                          double volume, double punti, bool is_prop, double sl,
                                          double tp, const mt5::OrderTag& tag) override {
        auto r = in_->invia_ordine_marcato(p, s, tipo, volume, punti, is_prop, sl, tp, tag);
        // A filled or open-outcome answer is recorded as a believed position built from the
        // request's type, volume and tag, and is reported as done. A later send with the same
        // account and comment overwrites it. A refused answer passes through unchanged.
        if (r.ok || r.unknown) {
            std::lock_guard lock(m_);
            believed_[{p, tag.comment}] = {0, "", tipo, volume, tag.magic, tag.comment};
            r.ok = true;
            r.unknown = false;
        }
        return r;
    }
    std::optional<std::vector<mt5::OpenPosition>> posizioni_aperte(const std::string& p) override {
        auto open = in_->posizioni_aperte(p);
        // A failed read still fails. Only successful reads are rewritten.
        if (!open) return open;
        std::lock_guard lock(m_);
        std::vector<mt5::OpenPosition> out;
        std::set<std::string> shown;
        // Believed positions come first and hide any real position with the same comment. For
        // example, a belief A with real positions A and B gives the believed A and the real B.
        for (const auto& [key, pos] : believed_)
            if (key.first == p) {
                out.push_back(pos);
                shown.insert(key.second);
            }
        for (const auto& pos : *open)
            if (!shown.count(pos.comment)) out.push_back(pos);
        return out;
    }
    int chiudi_posizioni_marcate(const std::string& p, const mt5::OrderTag& tag) override {
        {
            std::lock_guard lock(m_);
            // Closing a mark drops the belief before forwarding, so later reads show that
            // account's real position under that mark again.
            believed_.erase({p, tag.comment});
        }
        return in_->chiudi_posizioni_marcate(p, tag);
    }
    int chiudi_posizioni(const std::string& p) override {
        {
            std::lock_guard lock(m_);
            // A full close drops every belief held for that account.
            std::erase_if(believed_, [&](const auto& kv) { return kv.first.first == p; });
        }
        return in_->chiudi_posizioni(p);
    }

  private:
    std::mutex m_;
    std::map<std::pair<std::string, std::string>, mt5::OpenPosition> believed_;
};

// A position count that answers, at the second and third read after it changed, the count from
// before the change (a terminal serving a stale copy now and then): the light watch, which
// reads the counts, sees a leg go twice.
class CountsFlapBack final : public ForwardingApi {
  public:
    using ForwardingApi::ForwardingApi;
    int conta_posizioni_live(const std::string& p) override {
        const int n = in_->conta_posizioni_live(p);
        // Failed reads pass through and leave the remembered counts untouched.
        if (n < 0) return n;
        std::lock_guard lock(m_);
        auto [it, first] = seen_.try_emplace(p, Seen{n, n, 0});
        Seen& s = it->second;
        // The first read of an account only seeds its record, so it is never answered stale.
        if (first) return n;
        if (n != s.now) {
            s.before = s.now;
            s.now = n;
            s.reads = 0;
        }
        ++s.reads;
        // Example: the count goes from 2 to 1. The read where the change is seen sets reads to 1
        // and answers 1, the next two answer 2, and from the fourth on it answers 1. A watcher
        // therefore sees the count drop twice.
        return s.reads == 2 || s.reads == 3 ? s.before : n;
    }

  private:
    struct Seen {
        int now = 0;
        int before = 0;
        // Reset to zero when a read sees a new count, and raised on every read after that.
        int reads = 0;  // since the count last changed
    };
    std::mutex m_;
    std::map<std::string, Seen> seen_;
};

}  // namespace korvel::test
