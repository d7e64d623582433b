#!/usr/bin/env bash
# Stitches the bundled job's lens pictures with nona and enblend (Hugin's tools) and prints the
# panorama's PSNR against the job scene, for comparison with the previewer's own.
# Usage: hugin_compare.sh <build-bin-dir> [work-folder]
# The lenses are given to nona as equisolid fisheyes of 229.45 degrees whose radial polynomial
# follows the ring's lens curve within 0.2 pixel up to 95 degrees off axis; the frames get an
# alpha circle of radius 248 so that nothing outside the image circle is blended.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:?usage: hugin_compare.sh <build-bin-dir> [work-folder]}"
work="${2:-$(mktemp -d /tmp/hugin_compare.XXXXXX)}"
roll="${HUGIN_ROLL:--90}"
mkdir -p "$work"
{
  echo 'p f2 w2048 h1024 v360 E0 R0 n"TIFF_m c:NONE"'
  echo 'm i0'
  for i in 0 1 2 3 4 5; do
    convert "$here/lens$i.jpg" \( -size 512x512 xc:black -fill white -draw "circle 256,256 256,8" \) \
      -alpha off -compose copy_opacity -composite "$work/lens$i.png"
    echo "i w512 h512 f21 v229.4524 Ra0 Rb0 Rc0 Rd0 Re0 Eev0 Er1 Eb1 r$roll p0 y$((60 * i)) TrX0 TrY0 TrZ0 j0 a-0.544198 b0.552614 c-0.223408 d0 e0 g0 t0 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm0 n\"$work/lens$i.png\""
  done
} >"$work/job.pto"
OMP_NUM_THREADS=4 nona -o "$work/remapped" "$work/job.pto"
OMP_NUM_THREADS=4 enblend --wrap=horizontal -o "$work/pano.tif" "$work"/remapped*.tif 2>"$work/enblend.log"
echo "nona + enblend: $("$bin/examples/panorama_psnr" "$work/pano.tif") dB"
