#!/bin/sh
# Builds the sample data folder: packages, their signatures, artwork, then catalog.json.
# Usage: build-sample.sh GENERATOR SIGNER APPS TEMPLATE FONT PKI_DIR OUT_DIR
# FONT may be empty: the catalog is then built without icons and screenshots.
set -eu
gen=$1 sign=$2 apps=$3 template=$4 font=$5 pki=$6 out=$7
rm -rf "$out/files" "$out/catalog.json"
mkdir -p "$out"
"$gen" packages "$apps" "$template" "$out"
for pkg in "$out"/files/apps/*/setup-*.sh; do
  "$sign" sign --cert "$pki/codesign.pem" --key "$pki/codesign-key.pem" --out "$pkg" "$pkg"
done
if [ -n "$font" ]; then
  "$gen" art "$apps" "$font" "$out"
fi
"$gen" catalog "$apps" "$out"
