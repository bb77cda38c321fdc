// Answers every request with a greeting; the platform passes the port in PORT.
const http = require("http");

const port = Number(process.env.PORT) || 3000;

http
  .createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/plain; charset=utf-8" });
    res.end(`Hello from Tarnwick! You asked for ${req.url}\n`);
  })
  .listen(port, () => {
    console.log(`hello listening on port ${port}`);
  });
