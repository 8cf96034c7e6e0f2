/*
 * Starts a POSIX thread already detached, turning any pthread error code into std::system_error.
 */
#include "core/detached_thread.h"

#include <pthread.h>

#include <system_error>

namespace korvel::detail {

void start_detached_thread(void* (*entry)(void*), void* arg) {
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0) throw std::system_error(err, std::generic_category(), "pthread_attr_init");
    err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    if (err == 0) err = pthread_create(&thread, &attr, entry, arg);
    // The attribute is destroyed on every path. A failed setdetachstate skips creation and is
    // reported under "pthread_create".
    pthread_attr_destroy(&attr);
    if (err != 0) throw std::system_error(err, std::generic_category(), "pthread_create");
}

}  // namespace korvel::detail
