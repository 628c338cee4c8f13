MNI Tag Point File
Volumes = 2;
%Volume: first.mnc
%Volume: second.mnc

Points =
 0 0 -3 10 20 30 ""
 1 2 -3 11 20 29 "";
