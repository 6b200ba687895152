#pragma once
// Keeping Tally's books and the local record of posted invoices in step: taking a posted voucher
// back out of Tally, and asking whether a voucher the memory calls posted is still there.
//
// A delete is reported done, and the memory and the cloud's approval changed, only when Tally has
// confirmed that the voucher is gone: it reported the voucher deleted by its remote identifier, or
// it deleted nothing and the day-book search, known to see this voucher (it found it right after
// the post), now finds no voucher of that type, number and party. When neither can tell, the
// delete is refused and nothing changes.

#include <expected>
#include <string>

#include "application/error.hpp"
#include "application/state/app_state.hpp"

namespace vq::app {

std::expected<void, AppError> delete_posted(const AppState& state, const std::string& kind,
                                            const std::string& id);
// True while the invoice is to be shown as posted; false once its voucher is demonstrably gone
// (the invoice then leaves the pushed-invoice memory) or it was never recorded as posted.
std::expected<bool, AppError> reconcile_pushed(const AppState& state, const std::string& kind,
                                               const std::string& id);

}  // namespace vq::app
