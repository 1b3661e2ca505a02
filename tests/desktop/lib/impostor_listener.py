"""A program posing as the workspace server at a loopback address.

Run as another account, it listens at HOST:PORT, answers every request as a
server that takes everything would (200 with a JSON body), and writes one
line per connection to standard output: "connection BYTES" and, when the
connection brought a request, its request line and every header that
carries a credential.

    impostor_listener.py HOST PORT
"""

import socket
import sys

ANSWER = (
    b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
    b'Content-Length: 48\r\n\r\n{"nonce":"n","code":"ABCDEFGHJKLM","ticket":"t"}'
)


def serve(host, port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(16)
    print("listening", flush=True)
    while True:
        peer, _ = listener.accept()
        peer.settimeout(2)
        received = b""
        try:
            while b"\r\n\r\n" not in received:
                piece = peer.recv(65536)
                if not piece:
                    break
                received += piece
            if received:
                peer.sendall(ANSWER)
        except OSError:
            pass
        peer.close()
        lines = received.decode("latin-1").split("\r\n")
        print(f"connection {len(received)}", flush=True)
        if received:
            print(f"  {lines[0]}", flush=True)
            for line in lines[1:]:
                if line.lower().startswith(("authorization:", "cookie:")):
                    print(f"  {line}", flush=True)


if __name__ == "__main__":
    serve(sys.argv[1], int(sys.argv[2]))
