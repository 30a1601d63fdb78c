#pragma once

#include "platform/Desktop.h"

namespace platform {

// Shows the busy cursor for as long as it lives, or until restore().
class BusyCursor {
public:
    explicit BusyCursor(Desktop& desktop) : desktop_(&desktop) { desktop_->pushBusyCursor(); }
    ~BusyCursor() { restore(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

    void restore() {
        if (desktop_ != nullptr) {
            desktop_->popCursor();
            desktop_ = nullptr;
        }
    }

private:
    Desktop* desktop_;
};

}  // namespace platform
