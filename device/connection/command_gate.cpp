/*
 * One mutex spans both check and write, so close() waits for a running write before shutting later
 * ones out.
 */
#include "device/connection/command_gate.hpp"

namespace quenza {

bool CommandGate::passIfOpen(const std::function<void()>& write) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return false;
    }
    write();
    return true;
}

void CommandGate::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

}  // namespace quenza
