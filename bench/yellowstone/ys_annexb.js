// yellowstone (npm 2.1.0) plays the server and writes the H.264 payloads of
// channel 0 as Annex B, for ffprobe to count the frames.
// Usage: node ys_annexb.js rtsp://127.0.0.1:8086/ out.h264 [seconds]
// yellowstone's parseRTPPacket always skips 16 header bytes (its extension
// test is true for every version-2 packet), so the 4 payload bytes it drops
// are taken back from the same buffer before depacketizing.
const fs = require('fs');
const { RtspClient } = require('yellowstone');
const url = process.argv[2];
const out = fs.openSync(process.argv[3] || '/tmp/ys_video.h264', 'w');
const seconds = Number(process.argv[4] || 10);
const client = new RtspClient();
const counts = {};
let rtcp = 0, sr = 0, markers = 0, firstTs = null, lastTs = null, lastSeq = null, gaps = 0;
const startCode = Buffer.from([0, 0, 0, 1]);
client.connect(url, { keepAlive: true }).then((details) => {
  console.log('details', JSON.stringify(details));
  return client.play();
}).then(() => console.log('playing'))
  .catch((err) => { console.log('failed', err && err.message); process.exit(1); });
client.on('data', (channel, data, packet) => {
  counts[channel] = (counts[channel] || 0) + 1;
  if (channel !== 0) return;
  const payload = Buffer.from(data.buffer, data.byteOffset - 4, data.length + 4);
  if (lastSeq !== null && ((lastSeq + 1) & 0xffff) !== packet.id) gaps++;
  lastSeq = packet.id;
  if (firstTs === null) firstTs = packet.timestamp;
  lastTs = packet.timestamp;
  if (packet.marker) markers++;
  const type = payload[0] & 0x1f;
  if (type >= 1 && type <= 23) {
    fs.writeSync(out, startCode); fs.writeSync(out, payload);
  } else if (type === 24) {
    for (let at = 1; at + 2 <= payload.length;) {
      const size = payload.readUInt16BE(at); at += 2;
      fs.writeSync(out, startCode); fs.writeSync(out, payload.slice(at, at + size)); at += size;
    }
  } else if (type === 28) {
    if (payload[1] & 0x80) {
      fs.writeSync(out, startCode);
      fs.writeSync(out, Buffer.from([(payload[0] & 0xe0) | (payload[1] & 0x1f)]));
    }
    fs.writeSync(out, payload.slice(2));
  }
});
client.on('controlData', (channel, packet) => { rtcp++; if (packet.packetType === 200) sr++; });
setTimeout(() => {
  console.log('packets per channel', JSON.stringify(counts), 'rtcp', rtcp, 'SR', sr, 'access units (marker)', markers,
              'rtp seconds', ((lastTs - firstTs) >>> 0) / 90000, 'sequence gaps', gaps);
  fs.closeSync(out);
  client.close().then(() => process.exit(0)).catch(() => process.exit(0));
  setTimeout(() => { console.log('no TEARDOWN answer within 3 s'); process.exit(2); }, 3000);
}, seconds * 1000);
