# Writes the command-line tool's manual page from its own --help, so the two never
# disagree: cmake -DCLI=path -DVERSION=x.y.z -DOUT=file -P make-cli-manpage.cmake
execute_process(COMMAND ${CLI} --help OUTPUT_VARIABLE help COMMAND_ERROR_IS_FATAL ANY)
# roff: a backslash is written \e, and a line may not start with a dot or quote.
# The text keeps its own line breaks at the left margin, so a --help that fits 80
# columns gives a page that does.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
file(WRITE ${OUT} ".TH FRAMESIFT-CLI 1 \"\" \"Framesift ${VERSION}\" \"User Commands\"
.SH NAME
framesift-cli \\- turn the frames of videos into picture files
.SH SYNOPSIS
.B framesift-cli
.RI extract|info|frame \" ...\"
.SH DESCRIPTION
The text below is what
.B framesift-cli --help
prints.
.PP
.nf
.in 0
${help}.fi
.in
.SH SEE ALSO
.BR framesift (1),
the window program (package framesift);
every option in detail in
.IR /usr/share/doc/framesift-cli/cli.md .
")
