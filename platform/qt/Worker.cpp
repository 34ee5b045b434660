// Long work off the window's thread, while the window goes on painting and
// taking input.
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <atomic>
#include <exception>
#include <thread>

#include "vcl/Application.h"
#include "vcl/Seams.h"

void TApplication::RunOnWorker(const std::function<void()> &work) {
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    QObject waker;  // lives on this thread; a call queued to it ends the wait
    std::thread worker([&] {
        try {
            if (vclseam::Hooks *hooks = vclseam::Installed()) hooks->WorkerStart();
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(
            &waker, [] {}, Qt::QueuedConnection);
    });
    // Waits on the worker itself, not on a loop that quitting the
    // application could end early.
    while (!done.load(std::memory_order_acquire))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    worker.join();
    if (failure) std::rethrow_exception(failure);
}
