"""veltora.data.data_tests"""
