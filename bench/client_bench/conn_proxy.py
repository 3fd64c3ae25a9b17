#!/usr/bin/env python3
"""A loopback TCP proxy that counts the connections it accepts.

    conn_proxy.py --target PORT --count-file FILE [--max-seconds N]

Listens on a free port of 127.0.0.1, prints the ready line
"listening on http://127.0.0.1:PORT" on standard output, and forwards every
accepted connection to 127.0.0.1:TARGET byte for byte. After each accept it
rewrites FILE with the number of connections accepted so far (written to a
temporary file and renamed, so a reader never sees half a number). It stops
on SIGTERM or SIGINT, and on its own after --max-seconds (default 3600), so
it never outlives a benchmark that forgot it.

Used by scripts/bench to show how many TCP connections one command opens:
the benchmark points the program's base URL at the proxy and reads FILE
before and after the command.
"""

import argparse
import os
import signal
import socket
import sys
import threading


def pump(src, dst):
    """Copies src to dst until src ends, then half-closes dst."""
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(client, target_port):
    try:
        upstream = socket.create_connection(("127.0.0.1", target_port), timeout=10)
        upstream.settimeout(None)
    except OSError:
        client.close()
        return
    back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
    back.start()
    pump(client, upstream)
    back.join(timeout=600)
    client.close()
    upstream.close()


def write_count(path, count):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(str(count) + "\n")
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description="counting loopback TCP proxy")
    parser.add_argument("--target", type=int, required=True, help="port on 127.0.0.1")
    parser.add_argument("--count-file", required=True)
    parser.add_argument("--max-seconds", type=float, default=3600)
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    count = 0
    write_count(args.count_file, count)

    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    threading.Timer(args.max_seconds, stop.set).start()
    listener.settimeout(0.2)

    print("listening on http://127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    while not stop.is_set():
        try:
            client, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            break
        client.settimeout(None)
        count += 1
        write_count(args.count_file, count)
        threading.Thread(target=serve, args=(client, args.target), daemon=True).start()
    listener.close()
    # The lifetime timer may still be pending; do not wait for it.
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
