/* The peer's figure for bench/hvqm/peer_bench.sh: non-persistent 1 KiB messages put and got one
   at a time through a RabbitMQ broker over TCP on loopback (publish to a non-durable queue,
   then a get with automatic acknowledgement), as hvqm_bench's BM_PutGet does on the local queue
   manager. Prints the pairs per second.
     amqp_putget <port> <seconds> */
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Monotonic time, so a change to the wall clock during a run cannot shift the deadline or the
   measured time. */
static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Returns 1 for a server exception, a library error or a missing reply alike, so callers can leave
   main on a true result. */
static int failed(amqp_rpc_reply_t r, const char* what) {
    if (r.reply_type == AMQP_RESPONSE_NORMAL) return 0;
    fprintf(stderr, "amqp_putget: %s failed (%d)\n", what, (int)r.reply_type);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    amqp_connection_state_t conn = amqp_new_connection();
    /* The socket belongs to the connection; amqp_destroy_connection frees it. */
    amqp_socket_t* sock = amqp_tcp_socket_new(conn);
    if (!sock || amqp_socket_open(sock, "127.0.0.1", atoi(argv[1])) != AMQP_STATUS_OK) {
        fprintf(stderr, "amqp_putget: cannot connect\n");
        return 1;
    }
    if (failed(amqp_login(conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest"),
               "login"))
        return 1;
    amqp_channel_open(conn, 1);
    /* The open call returns no status of its own, so the outcome is fetched from the connection's
       last RPC reply, as for the declare below. */
    if (failed(amqp_get_rpc_reply(conn), "channel")) return 1;
    amqp_bytes_t queue = amqp_cstring_bytes("hvqm.bench");
    amqp_queue_declare(conn, 1, queue, 0, 0, 0, 1, amqp_empty_table);
    if (failed(amqp_get_rpc_reply(conn), "queue declare")) return 1;
    char data[1024];
    memset(data, 'x', sizeof data);
    amqp_bytes_t body = {sizeof data, data};
    amqp_basic_properties_t props;
    /* Only properties flagged here are encoded, which is why the rest of the struct can stay
       unset. */
    props._flags = AMQP_BASIC_DELIVERY_MODE_FLAG;
    props.delivery_mode = 1; /* not persistent */
    double secs = atof(argv[2]), start = now(), end = start + secs;
    long pairs = 0;
    while (now() < end) {
        /* The clock is read once per 100 pairs to keep its cost out of the figure; the run can
           pass the deadline by up to one batch. */
        for (int i = 0; i < 100; i++) {
            /* The empty exchange name is the default exchange, which routes by queue name. Success
               means only that the client sent the message. */
            if (amqp_basic_publish(conn, 1, amqp_empty_bytes, queue, 0, 0, &props, body) != 0) {
                fprintf(stderr, "amqp_putget: publish failed\n");
                return 1;
            }
            amqp_rpc_reply_t r = amqp_basic_get(conn, 1, queue, 1);
            if (failed(r, "get")) return 1;
            /* An empty queue also gives a normal reply, so failed() lets it through and the method
               id must tell the two apart. */
            if (r.reply.id != AMQP_BASIC_GET_OK_METHOD) {
                fprintf(stderr, "amqp_putget: queue empty after a publish\n");
                return 1;
            }
            amqp_message_t msg;
            /* The get reply carries no content; header and body frames follow and must be read
               before the next get. */
            if (failed(amqp_read_message(conn, 1, &msg, 0), "read")) return 1;
            if (msg.body.len != sizeof data) return 1;
            amqp_destroy_message(&msg);
            amqp_maybe_release_buffers(conn);
            pairs++;
        }
    }
    /* Rates use the measured time, overshoot included: 50000 pairs in 5.00 s print as 100.0 us
       each and 10000 pairs/s. */
    double took = now() - start;
    printf("amqp put+get: %ld pairs in %.2f s, %.1f us each, %.0f pairs/s\n", pairs, took,
           took / pairs * 1e6, pairs / took);
    amqp_channel_close(conn, 1, AMQP_REPLY_SUCCESS);
    amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(conn);
    return 0;
}
