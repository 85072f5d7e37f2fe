# Plots of the reliability sweep: the share of files recovered exactly
# against the damage rate, computed from the codes' parameters for the strict
# decoder (solid lines) and measured through the strict decoder (filled
# circles, dashed), the soft decoder (open squares, dotted) and the soft
# decoder without the list decoder (open triangles, dash-dotted), one colour
# a redundancy level.
#
#   gnuplot -e "data='docs/reliability'" docs/reliability.gp
#
# Reads digit-errors.csv, word-erasures.csv and their -theory.csv companions
# in `data` as vantor-sweep writes them, and writes digit-errors.png and
# word-erasures.png beside them; where lost-words.csv or inserted-words.csv
# are there too, lost-words.png and inserted-words.png, whose lines are no
# theory but the share of streams without a single slip (the no_slip
# column), which need no repair at all. A kind whose file is missing is
# skipped.
if (!exists("data")) data = 'docs/reliability'

set terminal pngcairo size 1100,700 enhanced font 'DejaVu Sans,11'
set datafile separator ','

# Columns of the measured files: 1 level, 2 decoder (strict, soft or
# soft-no-list), 5 file size, 6 rate, 7 trials, 12 share exact; of the theory
# files: 1 level, 5 rate, 10 share exact. A decoder the sweep did not run
# (--inner) has no lines in the measured files and no entry in the key.
levels = '10 20 40 70'
parities = '32 64 128 214'
colours = '#1b7837 #2166ac #d6604d #762a83'
level(i) = word(levels, i) + 0
label(i) = word(levels, i) . ' (' . word(parities, i) . ')'
thousands(n) = n >= 1000 ? sprintf('%d,%03d', int(n) / 1000, int(n) % 1000) : sprintf('%d', int(n))
file_exists(file) = system("test -f '" . file . "' && echo 1 || echo 0") + 0

do for [kind in 'digit-errors word-erasures'] {
    measured = data . '/' . kind . '.csv'
    theory = data . '/' . kind . '-theory.csv'
    if (!file_exists(measured)) { continue }
    unset logscale
    set autoscale
    stats measured skip 1 using 7 name 'trials' nooutput
    stats measured skip 1 using 5 name 'size' nooutput
    stats measured skip 1 using 6 name 'rate' nooutput
    stats measured skip 1 using (strcol(2) eq 'strict' ? 1 : 0) name 'strict' nooutput
    stats measured skip 1 using (strcol(2) eq 'soft' ? 1 : 0) name 'soft' nooutput
    stats measured skip 1 using (strcol(2) eq 'soft-no-list' ? 1 : 0) name 'nolist' nooutput
    marks = strict_sum > 0 ? '● strict decoder' : ''
    if (soft_sum > 0) { marks = marks . (marks eq '' ? '' : ', ') . '□ soft decoder' }
    if (nolist_sum > 0) { marks = marks . (marks eq '' ? '' : ', ') . '△ soft-no-list' }
    if (trials_min == trials_max) {
        counts = sprintf('%d trials a rate', trials_min)
    } else {
        counts = sprintf('%d trials a rate, %d at the cliffs', trials_min, trials_max)
    }
    what = kind eq 'digit-errors' ? 'Digit errors' : 'Word erasures'
    set title sprintf("%s: files of %s bytes through encoder, channel and decoder\n{/*0.9 measured (%s): %s; lines: the codes' parameters, strict decoder}", what, thousands(size_max), counts, marks)
    if (kind eq 'digit-errors') {
        set xlabel 'digit error rate (%): each digit of each word wrong with this probability'
    } else {
        set xlabel 'word erasure rate (%): each word unreadable with this probability'
    }
    set output data . '/' . kind . '.png'
    set logscale x
    set xrange [100 * rate_min : 100 * rate_max]
    set xtics ('0.1' 0.1, '0.2' 0.2, '0.5' 0.5, '1' 1, '2' 2, '5' 5, '10' 10, '20' 20, '30' 30, '50' 50, '80' 80)
    set yrange [0:102]
    set ytics 10 format '%.0f %%'
    set mytics 2
    set grid xtics ytics mytics lc rgb '#dddddd'
    set ylabel 'files recovered exactly'
    set key outside right top vertical spacing 1.3 title 'level (parity symbols)'
    plot for [i=1:4] theory skip 1 \
             using ($1 == level(i) ? 100 * $5 : 1/0):(100 * $10) with lines lw 2 lc rgb word(colours, i) \
             title label(i) . ' theory', \
         for [i=1:4] measured skip 1 \
             using ($1 == level(i) && strcol(2) eq 'strict' ? 100 * $6 : 1/0):(100 * $12) \
             with linespoints lw 1 dt 2 pt 7 ps 1.0 lc rgb word(colours, i) title (strict_sum > 0 ? label(i) . ' strict' : ''), \
         for [i=1:4] measured skip 1 \
             using ($1 == level(i) && strcol(2) eq 'soft' ? 100 * $6 : 1/0):(100 * $12) \
             with linespoints lw 1 dt 3 pt 4 ps 1.7 lc rgb word(colours, i) title (soft_sum > 0 ? label(i) . ' soft' : ''), \
         for [i=1:4] measured skip 1 \
             using ($1 == level(i) && strcol(2) eq 'soft-no-list' ? 100 * $6 : 1/0):(100 * $12) \
             with linespoints lw 1 dt 4 pt 8 ps 1.4 lc rgb word(colours, i) title (nolist_sum > 0 ? label(i) . ' soft-no-list' : '')
}

# Lost and inserted words: column 21 of their files is no_slip.
do for [kind in 'lost-words inserted-words'] {
    measured = data . '/' . kind . '.csv'
    if (!file_exists(measured)) { continue }
    unset logscale
    set autoscale
    stats measured skip 1 using 7 name 'trials' nooutput
    stats measured skip 1 using 5 name 'size' nooutput
    stats measured skip 1 using 6 name 'rate' nooutput
    stats measured skip 1 using (strcol(2) eq 'strict' ? 1 : 0) name 'strict' nooutput
    stats measured skip 1 using (strcol(2) eq 'soft' ? 1 : 0) name 'soft' nooutput
    stats measured skip 1 using (strcol(2) eq 'soft-no-list' ? 1 : 0) name 'nolist' nooutput
    marks = strict_sum > 0 ? '● strict decoder' : ''
    if (soft_sum > 0) { marks = marks . (marks eq '' ? '' : ', ') . '□ soft decoder' }
    if (nolist_sum > 0) { marks = marks . (marks eq '' ? '' : ', ') . '△ soft-no-list' }
    lines_of = strict_sum > 0 ? 'strict' : soft_sum > 0 ? 'soft' : 'soft-no-list'
    if (trials_min == trials_max) {
        counts = sprintf('%d trials a rate', trials_min)
    } else {
        counts = sprintf('%d to %d trials a rate', trials_min, trials_max)
    }
    what = kind eq 'lost-words' ? 'Lost words' : 'Inserted words'
    set title sprintf("%s: files of %s bytes through encoder, channel and decoder\n{/*0.9 measured (%s): %s; lines: streams without a single slip}", what, thousands(size_max), counts, marks)
    if (kind eq 'lost-words') {
        set xlabel 'lost-word rate: each word of the stream lost with this probability'
    } else {
        set xlabel 'inserted-word rate: a random word inserted before each word with this probability'
    }
    set output data . '/' . kind . '.png'
    set logscale x
    set xrange [rate_min : rate_max]
    set xtics auto format '10^{%L}'
    set mxtics 10
    set yrange [0:102]
    set ytics 10 format '%.0f %%'
    set mytics 2
    set grid xtics ytics mytics lc rgb '#dddddd'
    set ylabel 'files recovered exactly'
    set key outside right top vertical spacing 1.3 title 'level (parity symbols)'
    plot for [i=1:4] measured skip 1 \
             using ($1 == level(i) && strcol(2) eq lines_of ? $6 : 1/0):(100 * $21) with lines lw 2 \
             lc rgb word(colours, i) title label(i) . ' no slip', \
         for [i=1:4] measured skip 1 \
             using ($1 == level(i) && strcol(2) eq 'strict' ? $6 : 1/0):(100 * $12) \
             with linespoints lw 1 dt 2 pt 7 ps 1.0 lc rgb word(colours, i) title (strict_sum > 0 ? label(i) . ' strict' : ''), \
         for [i=1:4] measured skip 1 \
             using ($1 == level(i) && strcol(2) eq 'soft' ? $6 : 1/0):(100 * $12) \
             with linespoints lw 1 dt 3 pt 4 ps 1.7 lc rgb word(colours, i) title (soft_sum > 0 ? label(i) . ' soft' : ''), \
         for [i=1:4] measured skip 1 \
             using ($1 == level(i) && strcol(2) eq 'soft-no-list' ? $6 : 1/0):(100 * $12) \
             with linespoints lw 1 dt 4 pt 8 ps 1.4 lc rgb word(colours, i) title (nolist_sum > 0 ? label(i) . ' soft-no-list' : '')
}
