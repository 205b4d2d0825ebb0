// The transport frame in one include: runner pool (runner_pool.h), the
// instance/client/context halves and callbacks (instance.h), the growable
// buffer (receive_buffer.h) and the managers with the start and stop of the
// network layer (manager.h). The contracts live in those headers.
#pragma once

#include "net/aio/instance.h"
#include "net/aio/manager.h"
#include "net/aio/receive_buffer.h"
#include "net/aio/runner_pool.h"
