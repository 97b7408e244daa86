#pragma once
// The e-mail step of a run: the HTML report as it stands goes to the
// configured address with the program's own sending settings from the
// service API. Every failure is one error message.
#include "engine/RunContext.h"

namespace rz {

void MailReport(TRunContext &run);

} // namespace rz
