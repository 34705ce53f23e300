#pragma once

// Starting and stopping other programs: from an argument vector, never
// through a shell, each in a process group of its own.
#include "platform/process_child.hpp"
#include "platform/process_command.hpp"
#include "platform/process_detached.hpp"
#include "platform/process_fd.hpp"
#include "platform/process_run.hpp"
#include "platform/process_status.hpp"
