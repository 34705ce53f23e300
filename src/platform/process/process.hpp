#pragma once

// Starting and stopping other programs: from an argument vector, never
// through a shell, each in a process group of its own.
#include "platform/process/child.hpp"
#include "platform/process/command.hpp"
#include "platform/process/detached.hpp"
#include "platform/process/fd.hpp"
#include "platform/process/run.hpp"
#include "platform/process/status.hpp"
