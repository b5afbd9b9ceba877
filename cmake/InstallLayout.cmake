# Where cmake --install puts each part under the prefix. The frei0r filter
# goes to lib/frei0r-1, not the multiarch folder: ffmpeg and MLT search
# /usr/lib/frei0r-1 and /usr/local/lib/frei0r-1. The effect library is
# private to the tool, which finds it from its own location.
set(DUSKARA_INSTALL_BINDIR bin)
set(DUSKARA_INSTALL_EFFECTDIR lib/duskara)
set(DUSKARA_INSTALL_FREI0RDIR lib/frei0r-1)
set(DUSKARA_INSTALL_DOCDIR share/doc/duskara)
set(DUSKARA_INSTALL_MANDIR share/man)
set(DUSKARA_INSTALL_COMPLETIONDIR share/bash-completion/completions)
# The effect's folder seen from the tool's, for the tool's lookup.
file(RELATIVE_PATH DUSKARA_EFFECT_DIR_FROM_BIN /prefix/${DUSKARA_INSTALL_BINDIR}
     /prefix/${DUSKARA_INSTALL_EFFECTDIR})
