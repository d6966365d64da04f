// yellowstone (npm 2.1.0) plays the server after setting up the audio track
// itself, through its public request(), on channels 2-3 before play(). What
// yellowstone hands on is counted per channel from its events; what arrives
// on the connection is counted from a tap on its socket (yellowstone emits
// nothing for channels other than 0 and 1).
// Usage: node ys_audio.js rtsp://127.0.0.1:8086/ [seconds]
const { RtspClient } = require('yellowstone');
const url = process.argv[2];
const seconds = Number(process.argv[3] || 5);
const client = new RtspClient();
const emitted = {}, control = {}, wire = {};
let audioSetup = null;
let tapPending = Buffer.alloc(0);
function tap(chunk) {
  // Counts '$' frames per channel on the raw byte stream, skipping RTSP answers.
  tapPending = Buffer.concat([tapPending, chunk]);
  for (;;) {
    if (tapPending.length === 0) return;
    if (tapPending[0] === 0x24) {
      if (tapPending.length < 4) return;
      const size = tapPending.readUInt16BE(2);
      if (tapPending.length < 4 + size) return;
      const channel = tapPending[1];
      const kind = (channel % 2 === 1) ? 'rtcp' + tapPending[5] : 'rtp' + (tapPending[5] & 0x7f);
      wire[channel] = wire[channel] || {};
      wire[channel][kind] = (wire[channel][kind] || 0) + 1;
      tapPending = tapPending.slice(4 + size);
    } else {
      const end = tapPending.indexOf('\r\n\r\n');
      if (end < 0) return;
      tapPending = tapPending.slice(end + 4);
    }
  }
}
client.connect(url, { keepAlive: true }).then(() => {
  client._client.on('data', tap);
  return client.request('SETUP', { Transport: 'RTP/AVP/TCP;interleaved=2-3', Session: client._session },
                        url.replace(/\/$/, '') + '/trackID=0');
}).then((headers) => {
  audioSetup = headers.Transport;
  console.log('audio SETUP answered, Transport:', audioSetup);
  return client.play();
}).then(() => console.log('playing'))
  .catch((err) => { console.log('failed', err && err.message); process.exit(1); });
client.on('data', (channel) => { emitted[channel] = (emitted[channel] || 0) + 1; });
client.on('controlData', (channel, packet) => {
  const key = channel + ':' + packet.packetType; control[key] = (control[key] || 0) + 1;
});
setTimeout(() => {
  console.log('yellowstone data events per channel', JSON.stringify(emitted));
  console.log('yellowstone controlData events per channel:type', JSON.stringify(control));
  console.log('frames on the connection per channel', JSON.stringify(wire));
  client.close().then(() => process.exit(0)).catch(() => process.exit(0));
  setTimeout(() => { console.log('no TEARDOWN answer within 3 s'); process.exit(2); }, 3000);
}, seconds * 1000);
