#pragma once

// The XDND client messages and the drag source the tests' second X clients use.

#include "veska/linux_backend/testing/xdnd_source.hpp"
