MNI Tag Point File
Volumes = 2;
%Volume: first.mnc
%Volume: second.mnc

Points =
 0 -2147483648 0 2147483647 2 -2147483648 "";
