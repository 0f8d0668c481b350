#!/usr/bin/env bash
# A private slapd for tests: its own configuration, database and TLS certificates in <dir>,
# listening on free loopback ports. It never touches a system-wide directory server.
#   slapd_fixture.sh start <dir> [extra.ldif or folder of *.ldif...]
#     loads base.ldif (plus the extra LDIFs) and writes into <dir>: url, ldaps_url, ca.pem
#     (the CA of the server certificate), other-ca.pem (a CA that did not issue it),
#     manager.dn and manager.pwd (the directory manager), admin.id and admin.pwd (a member
#     of sec-admins).
#   slapd_fixture.sh stop <dir>
#   slapd_fixture.sh restart <dir>
#     starts the server of an earlier start again after a stop, with its data, on its ports.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmd=${1:?start or stop}
dir=${2:?fixture folder}
shift 2
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
[[ $dir != / && $(basename "$dir") != . ]] || { echo "unsuitable fixture folder $dir" >&2; exit 2; }

stop_server() {
  [[ -f $dir/slapd.pid ]] || return 0
  local pid
  pid=$(cat "$dir/slapd.pid")
  # Only the server this fixture started: its command line names our configuration.
  if [[ -r /proc/$pid/cmdline ]] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$dir/slapd.conf"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      [[ -e /proc/$pid ]] || break
      sleep 0.1
    done
    [[ -e /proc/$pid ]] && kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/slapd.pid"
}

# Starts slapd on port (ldap) and port + 1 (ldaps); 0 once it answers.
run_server() {
  local port=$1
  /usr/sbin/slapd -n accessmgr-test-slapd -f "$dir/slapd.conf" \
    -h "ldap://127.0.0.1:$port/ ldaps://127.0.0.1:$((port + 1))/" 2>"$dir/slapd.err" || return 1
  for _ in $(seq 50); do
    ldapwhoami -x -H "ldap://127.0.0.1:$port" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  stop_server
  echo "slapd did not answer on port $port" >&2
  return 1
}

if [[ $cmd == stop ]]; then
  stop_server
  exit 0
fi
if [[ $cmd == restart ]]; then
  stop_server
  port=$(sed -e 's/.*://' "$dir/url")
  # The ports were let go a moment ago: a few tries while the system frees them.
  for _ in $(seq 20); do
    run_server "$port" && exit 0
    sleep 0.25
  done
  cat "$dir/slapd.err" >&2
  echo "slapd could not be started again on port $port" >&2
  exit 1
fi
[[ $cmd == start ]] || { echo "usage: $0 start|stop|restart <dir> [ldif...]" >&2; exit 2; }

stop_server
rm -rf "$dir"
mkdir -p "$dir/db"
chmod 700 "$dir"
umask 077

openssl rand -hex 16 | tr -d '\n' >"$dir/manager.pwd"
openssl rand -hex 16 | tr -d '\n' >"$dir/admin.pwd"
printf 'sec_master' >"$dir/admin.id"
printf 'cn=manager,secAuthority=default' >"$dir/manager.dn"
manager_hash=$(slappasswd -T "$dir/manager.pwd")
admin_hash=$(slappasswd -T "$dir/admin.pwd")

# TLS: a throw-away CA and a server certificate for 127.0.0.1.
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 2 \
  -subj "/CN=accessmgr test CA" 2>/dev/null
openssl req "${ec[@]}" -keyout "$dir/server.key" -out "$dir/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
# An unrelated CA, for tests that a server certificate it did not issue is refused.
openssl req -x509 "${ec[@]}" -keyout "$dir/other-ca.key" -out "$dir/other-ca.pem" -days 2 \
  -subj "/CN=accessmgr unrelated CA" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$dir/server.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
  -out "$dir/server.pem" -days 2 -extfile "$dir/server.ext" 2>/dev/null

cat >"$dir/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
include $here/tsxr-am.schema
pidfile $dir/slapd.pid
argsfile $dir/slapd.args
modulepath /usr/lib/ldap
moduleload back_mdb
TLSCACertificateFile $dir/ca.pem
TLSCertificateFile $dir/server.pem
TLSCertificateKeyFile $dir/server.key
database mdb
suffix "secAuthority=default"
rootdn "cn=manager,secAuthority=default"
rootpw $manager_hash
directory $dir/db
index objectClass eq
index cn,secDN,secCertDN,member eq
access to attrs=userPassword by self write by anonymous auth by * none
access to * by users read by * none
CONF

sed -e "s/@ADMIN_ID@/sec_master/g" -e "s|@ADMIN_PWD_HASH@|$admin_hash|g" "$here/base.ldif" >"$dir/base.ldif"
slapadd -q -f "$dir/slapd.conf" -l "$dir/base.ldif"
for arg in "$@"; do
  if [[ -d $arg ]]; then
    for ldif in "$arg"/*.ldif; do
      if [[ -e $ldif ]]; then slapadd -q -f "$dir/slapd.conf" -l "$ldif"; fi
    done
  else
    slapadd -q -f "$dir/slapd.conf" -l "$arg"
  fi
done

# A random port pair; slapd fails to start when one is taken, then the next pair is tried.
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  if run_server "$port"; then
    printf 'ldap://127.0.0.1:%s' "$port" >"$dir/url"
    printf 'ldaps://127.0.0.1:%s' "$((port + 1))" >"$dir/ldaps_url"
    exit 0
  fi
done
cat "$dir/slapd.err" >&2
echo "slapd could not be started" >&2
exit 1
