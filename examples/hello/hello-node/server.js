// A minimal HTTP server: answers every request with a greeting and the time,
// and /healthz with "ok" for the platform's health checks.
const http = require("http");

const port = Number(process.env.PORT) || 3000;

const server = http.createServer((req, res) => {
  if (req.url === "/healthz") {
    res.writeHead(200, { "Content-Type": "text/plain" });
    res.end("ok\n");
    return;
  }
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  res.end(`<h1>Hello from Tarnwick</h1><p>${new Date().toISOString()}</p>\n`);
});

server.listen(port, () => {
  console.log(`hello-node listening on port ${port}`);
});
