#!/bin/sh
# The demo's installer, packed next to the newer demo client in the update the demo serves. The
# client starts it and ends at once; it waits for that, puts the newer client in the demo's own
# folder ($DUVAREL_DEMO_DIR, which the client hands down in its environment) and starts it.
set -eu
: "${DUVAREL_DEMO_DIR:?the demo's folder is not set}"
here=$(dirname "$0")
client="$DUVAREL_DEMO_DIR/client/duvarel"
log="$DUVAREL_DEMO_DIR/installer.log"

# the client that started this one: it has to be gone before the new one claims the session's name
old=$PPID
n=0
while kill -0 "$old" 2>/dev/null && [ "$n" -lt 200 ]; do
  sleep 0.05
  n=$((n + 1))
done

rm -rf "$client-web-process.new"
cp -r "$here/web-process" "$client-web-process.new"
rm -rf "$DUVAREL_DEMO_DIR/client/web-process"
mv "$client-web-process.new" "$DUVAREL_DEMO_DIR/client/web-process"
cp "$here/duvarel" "$client.new"
chmod 755 "$client.new"
mv -f "$client.new" "$client"
echo "installed $(cat "$here/version") in $client" >>"$log"

"$client" &
echo "$!" >"$DUVAREL_DEMO_DIR/client.pid.new"
mv -f "$DUVAREL_DEMO_DIR/client.pid.new" "$DUVAREL_DEMO_DIR/client.pid"
