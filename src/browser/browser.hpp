#pragma once

// The agent browser: a Chromium-family browser the program starts with its
// own profile and drives over the DevTools protocol on 127.0.0.1. It owns
// the launcher (launch/), one page connection (cdp/) and the per-chat
// working tabs with their operations (session/). It knows nothing of the
// house tools that call it.
//
// Uses: platform, layout_audit.

#include "browser/cdp/cdp_page.hpp"
#include "browser/launch/launcher.hpp"
#include "browser/session/browser_ops.hpp"
#include "browser/session/normalize_url.hpp"
