// The whole shared sign-in library in one include.
#pragma once

#include "signin/device.h"
#include "signin/handle.h"
#include "signin/net.h"
#include "signin/platform.h"
#include "signin/record.h"
#include "signin/url.h"
#include "signin/vault.h"
