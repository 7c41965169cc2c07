/*
 * Carries numbered messages through Qt's event queue under one event type registered on first use.
 * The queue owns each posted event, and a null target drops the message unallocated.
 */
#include "ControlMessage.h"

#include <QCoreApplication>

ControlMessage::ControlMessage(unsigned msg, std::uintptr_t w, std::intptr_t l)
    : QEvent(EventType()), message(msg), wParam(w), lParam(l)
{
}

QEvent::Type ControlMessage::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostControlMessage(QObject *target, unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (target)
        QCoreApplication::postEvent(target, new ControlMessage(message, wParam, lParam));
}
