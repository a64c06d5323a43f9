// Whether the calling thread is the process's main thread; one implementation per platform.
#pragma once

namespace framework {

bool on_main_thread() noexcept;

}  // namespace framework
