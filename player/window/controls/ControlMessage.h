#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>

// A numbered message (message, wParam, lParam) for a control, delivered in order through
// the event queue of the control's thread; posting never blocks.
class ControlMessage : public QEvent {
public:
    ControlMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    static QEvent::Type EventType();

    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

void PostControlMessage(QObject *target, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
