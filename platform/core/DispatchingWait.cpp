#include "platform/DispatchingWait.h"

#include <QCoreApplication>
#include <QThread>

namespace platform {

bool IsUiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool DispatchingWait(Event& event, std::uint32_t timeoutMs)
{
    return event.Wait(timeoutMs);
}

} // namespace platform
