#!/usr/bin/python3
"""A raw HTTP/1.1 peer on 127.0.0.1 for the HTTP client tests: replies that nginx will not make
(chunked edge cases, redirect chains, malformed and oversized headers, stalls, early closes).

Prints its port on the first line of stdout, then serves until stdin closes. Paths:
  /redirect/N        302 to /redirect/N-1; /redirect/0 answers "done"
  /r308              308 to /redirect/0
  /absolute          302 whose Location is absolute (http://127.0.0.1:PORT/redirect/0)
  /a/b/parent        302 to "../x?dropped" (resolves to /a/x)
  /rooted/deep/path  302 to "/redirect/0"
  /cross             302 to http://localhost:PORT/echo (another origin)
  /echo, /a/x, ...   200, the request (header and Content-Length bytes of body) as the body
  /spacey            302 to "/echo/a b"
  /badhost           302 to "http://bad host/"
  /chunked/NAME      chunked bodies, see CHUNKED
  /header/N          a header of about N bytes, then "ok"
  /huge-length       Content-Length: 4294967295, 10000 bytes, close
  /close-mid         Content-Length: 100000, 5000 bytes, close
  /no-length/N       N bytes, no length, close
  /stall             a header, then silence
  /slow              5 pieces 300 ms apart, with a length
  /missing           404 with a body
  /bad-status/N      a status line that is not HTTP/1.x with a three-digit status
  /trickle           40000 bytes in 100-byte pieces every 2 ms, with a length
  /chunked-file/PATH the local file PATH (absolute) chunked, 4096 bytes every 5 ms, no length
"""
import socket
import sys
import threading
import time

CHUNKED = {
    'plain': b'5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n',
    'extensions': b'5;name=value\r\nhello\r\n6 ; x\r\n world\r\n0;last\r\n\r\n',
    'bare-lf': b'5\nhello\n6\n world\n0\n\n',
    'empty': b'0\r\n\r\n',
    'eof-before-last': b'5\r\nhello\r\n6\r\n world\r\n',
    'eof-mid-chunk': b'5\r\nhello\r\n10\r\n wor',
    'upper-hex': b'A\r\n0123456789\r\n0\r\n\r\n',
}

def body(status, payload, extra=b''):
    return (b'HTTP/1.1 ' + status + b'\r\nContent-Length: ' + str(len(payload)).encode() + b'\r\n' + extra +
            b'Connection: close\r\n\r\n' + payload)

def redirect(status, location):
    return body(status, b'moved', b'Location: ' + location + b'\r\n')

def handle(conn, port):
    data = b''
    while b'\r\n\r\n' not in data:
        piece = conn.recv(65536)
        if not piece:
            return
        data += piece
    head = data.split(b'\r\n\r\n', 1)[0]
    path = head.split(b' ')[1].decode('latin-1')
    send = conn.sendall
    if path.startswith('/redirect/'):
        n = int(path.rsplit('/', 1)[1])
        send(body(b'200 OK', b'done') if n == 0 else redirect(b'302 Found', b'/redirect/%d' % (n - 1)))
    elif path == '/r308':
        send(redirect(b'308 Permanent Redirect', b'/redirect/0'))
    elif path == '/absolute':
        send(redirect(b'301 Moved', b'http://127.0.0.1:%d/redirect/0' % port))
    elif path == '/a/b/parent':
        send(redirect(b'302 Found', b'../x?dropped'))
    elif path == '/rooted/deep/path':
        send(redirect(b'302 Found', b'/redirect/0'))
    elif path == '/cross':
        send(redirect(b'307 Temporary Redirect', b'http://localhost:%d/echo' % port))
    elif path == '/spacey':
        send(redirect(b'302 Found', b'/echo/a b'))
    elif path == '/badhost':
        send(redirect(b'302 Found', b'http://bad host/'))
    elif path.startswith('/chunked/'):
        name = path.split('/')[2]
        te = b'Transfer-Encoding:chunked' if name == 'no-blank' else b'Transfer-Encoding: chunked'
        payload = CHUNKED.get(name, CHUNKED['plain'])
        if name == 'split':
            send(b'HTTP/1.1 200 OK\r\n' + te + b'\r\n\r\n')
            for b in payload:
                send(bytes([b]))
                time.sleep(0.002)
        else:
            send(b'HTTP/1.1 200 OK\r\n' + te + b'\r\n\r\n' + payload)
    elif path.startswith('/header/'):
        n = int(path.split('/')[2])
        filler = b''.join(b'X-Filler-%d: %s\r\n' % (i, b'y' * 90) for i in range(n // 100))
        send(body(b'200 OK', b'ok', filler))
    elif path == '/huge-length':
        send(b'HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n' + b'z' * 10000)
    elif path == '/close-mid':
        send(b'HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n' + b'm' * 5000)
    elif path.startswith('/no-length/'):
        n = int(path.split('/')[2])
        send(b'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n' + bytes(i % 251 for i in range(n)))
    elif path == '/stall':
        send(b'HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n')
        time.sleep(5)
    elif path == '/slow':
        send(b'HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n')
        for _ in range(5):
            time.sleep(0.3)
            send(b's' * 10)
    elif path == '/trickle':
        # 40000 bytes in 100-byte pieces every 2 ms (about 50 KB/s).
        send(b'HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n')
        for i in range(400):
            time.sleep(0.002)
            send(bytes([65 + i % 26]) * 100)
    elif path.startswith('/chunked-file/'):
        with open(path[len('/chunked-file'):], 'rb') as f:
            data = f.read()
        send(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n')
        for at in range(0, len(data), 4096):
            piece = data[at:at + 4096]
            send(b'%x\r\n' % len(piece) + piece + b'\r\n')
            time.sleep(0.005)
        send(b'0\r\n\r\n')
    elif path.startswith('/bad-status/'):
        lines = [b'HTTP/1.1 ffff Found', b'HTTP/2 200 OK', b'HTTP/1.1 099 Low', b'ICY 200 OK']
        send(lines[int(path.split('/')[2])] + b'\r\nContent-Length: 2\r\n\r\nok')
    elif path == '/missing':
        send(body(b'404 Not Found', b'no such thing'))
    else:
        # The request as it arrived: the header, then exactly Content-Length bytes of body.
        rest = data.split(b'\r\n\r\n', 1)[1]
        length = 0
        for line in head.split(b'\r\n')[1:]:
            if line.lower().startswith(b'content-length:'):
                length = int(line.split(b':', 1)[1])
        while len(rest) < length:
            piece = conn.recv(65536)
            if not piece:
                break
            rest += piece
        send(body(b'200 OK', head + b'\r\n\r\n' + rest))

def serve(listener, port):
    while True:
        conn, _ = listener.accept()
        def run(c=conn):
            try:
                handle(c, port)
            except OSError:
                pass
            finally:
                c.close()
        threading.Thread(target=run, daemon=True).start()

def main():
    listener = socket.socket(socket.AF_INET6 if '--v6' in sys.argv else socket.AF_INET)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', 0))
    listener.listen(64)
    port = listener.getsockname()[1]
    print(port, flush=True)
    threading.Thread(target=serve, args=(listener, port), daemon=True).start()
    sys.stdin.read()

if __name__ == '__main__':
    main()
