#ifndef VUREX_EXAMPLES_WAIT_READY_H
#define VUREX_EXAMPLES_WAIT_READY_H
/* The examples' wait for a live context: it initializes its devices on a thread of its own. Include after expect.h. */

#include <vurex.h>

#include <stdio.h>
#include <threads.h>
#include <time.h>

static double seconds_now(void)
{
    struct timespec now;
    timespec_get(&now, TIME_UTC);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Waits until the context reports every device ready (state 2); 0 after 30 s without. */
static int wait_ready(int context)
{
    const double give_up = seconds_now() + 30.0;
    const struct timespec pause = {0, 20 * 1000 * 1000};
    int state = 0;
    while (seconds_now() < give_up) {
        if (!expect(vurex_acq_cont_get_state(context, &state), VUREX_STATUS_OK, "vurex_acq_cont_get_state")) {
            return 0;
        }
        if (state == 2) {
            return 1;
        }
        thrd_sleep(&pause, NULL);
    }
    fprintf(stderr, "the context did not get ready (state %d)\n", state);
    ++failures;
    return 0;
}

#endif
