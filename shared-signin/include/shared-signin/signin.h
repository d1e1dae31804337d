// The whole shared sign-in library in one include.
#pragma once

#include "shared-signin/device.h"
#include "shared-signin/handle.h"
#include "shared-signin/net.h"
#include "shared-signin/platform.h"
#include "shared-signin/record.h"
#include "shared-signin/url.h"
#include "shared-signin/vault.h"
