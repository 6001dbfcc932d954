/*
 * The runtime's statically defined probes, provider "zelk": two for garbage collection and six
 * for net and HTTP events. `dtrace -h` makes the header the probe functions include, `dtrace -G`
 * the object that holds each probe's semaphore (raised while a tracer watches the probe).
 */
provider zelk {
  probe gc__start(int type, int flags, void *isolate);
  probe gc__done(int type, int flags, void *isolate);
  probe net__server__connection(int *conn, char *remote, int port, int fd);
  probe net__stream__end(int *conn, char *remote, int port, int fd);
  probe http__server__request(int *req, int *conn, char *remote, int port, char *method,
                              char *url, int fd);
  probe http__server__response(int *conn, char *remote, int port, int fd);
  probe http__client__request(int *req, int *conn, char *remote, int port, char *method,
                              char *url, int fd);
  probe http__client__response(int *conn, char *remote, int port, int fd);
};
